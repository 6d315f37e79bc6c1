side=client port=15694 cmd=iperf -c 127.0.0.1 -p 15694 -e -i 1 -r -L 15675 -t 2
exit=0
