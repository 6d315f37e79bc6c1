side=client port=15321 cmd=iperf -c 127.0.0.1 -p 15321 -e -i 1 -d -L 15768 -t 2
exit=0
