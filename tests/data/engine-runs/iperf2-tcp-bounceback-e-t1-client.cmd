side=client port=15894 cmd=iperf -c 127.0.0.1 -p 15894 -e -i 1 --bounceback -t 1
exit=0
